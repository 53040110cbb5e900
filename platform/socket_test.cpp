// The socket wrappers that the client port does not show by itself.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Socket, RegistrationCountNeverGoesBelowZero) {
  const int before = platform::socketRegistrationsForTest();
  ASSERT_TRUE(platform::registerSocketLibrary().ok);
  EXPECT_EQ(platform::socketRegistrationsForTest(), before + 1);
  platform::releaseSocketLibrary();
  EXPECT_EQ(platform::socketRegistrationsForTest(), before);
  // Runs before + 1 times, one release more than the registrations left: with before = 2, the
  // third release finds 0 and must leave it there.
  for (int i = 0; i <= before; ++i) platform::releaseSocketLibrary();
  EXPECT_EQ(platform::socketRegistrationsForTest(), 0);
  // Restores the count found at the start, which the whole process shares.
  for (int i = 0; i < before; ++i) platform::registerSocketLibrary();
}

TEST(Socket, BadListenAddressFailsTheBind) {
  int error = 0;
  platform::setListenAddress("127.0.0.1");
  auto loopback = platform::createTcpSocket(&error);
  ASSERT_NE(loopback, nullptr);
  EXPECT_TRUE(platform::bindToPort(*loopback, 0).ok);
  EXPECT_GT(platform::localPort(*loopback), 0);

  platform::setListenAddress("not an address");
  // Text without a ':' counts as IPv4, so creation succeeds and the address is first parsed in
  // bindToPort.
  auto bad = platform::createTcpSocket(&error);
  ASSERT_NE(bad, nullptr);
  const platform::SysResult bound = platform::bindToPort(*bad, 0);
  EXPECT_FALSE(bound.ok);
  EXPECT_EQ(bound.error, EADDRNOTAVAIL);
  // Back to every IPv4 address, since the setting outlives this test.
  platform::setListenAddress("");
}

}  // namespace
