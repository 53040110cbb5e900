// The web view's access token: who holds it may drive the rover.
//
// The token is made fresh at each start (random bytes from the kernel, as
// hex) or read from a file; a request proves it holds the token with the
// header X-Marlquin-Token or, for what a browser loads by URL (the page, its
// files, the picture, the event stream), with ?token=. Commands take it from
// the header only: another site can make a browser send a form or load a
// URL, but not add a header, so it cannot send a command.
#pragma once

#include <string>

constexpr const char* TOKEN_HEADER = "X-Marlquin-Token";

// A new token of 32 hex digits (128 bits). False and *error when the
// kernel's random source failed.
bool makeRandomToken(std::string* token, std::string* error);

// The token from the first line of the file at path (blanks around it
// dropped). It must be 16 to 256 characters of A-Z a-z 0-9 . _ ~ -, so
// that it goes into a URL as it is, and the file must be a plain file that
// not every user may read or write. Each refusal names the file.
bool readTokenFile(const std::string& path, std::string* token, std::string* error);

// When nothing is at path, a new file there with a new random token,
// readable by this user alone; a file already there is left as it is (and
// read by readTokenFile). False and *error, naming the file, when it could
// not be made.
bool createTokenFileIfMissing(const std::string& path, std::string* error);

// True when the two are equal; the time taken depends only on their
// lengths, not on where they first differ.
bool tokensMatch(const std::string& expected, const std::string& offered);
