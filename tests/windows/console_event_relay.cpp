// A Windows test program: starts a program, and when this relay gets Ctrl+C
// it hands the program one console control event, the way the console host
// delivers them: a thread of the program's own that starts at the system's
// CtrlRoutine with the event's number, which runs the program's handlers.
//
//   marlquin-test-console-event.exe EVENT PROGRAM.exe [ARGUMENTS...]
//
// EVENT is c, break, close, logoff or shutdown. The program runs in a
// process group of its own (CREATE_NEW_PROCESS_GROUP, as `start /b` starts
// one), so it starts with Ctrl+C ignored; it shares this relay's standard
// handles. The relay ends with the program's exit code, and the program ends
// with the relay (a job that kills its processes when its last handle goes).
// As on Windows, a program whose handler for a close, a log-off or a
// shutdown returns is ended there and then.
//
// The events are delivered this way because Wine's GenerateConsoleCtrlEvent
// delivers Ctrl+C only, and only Windows itself raises a close, a log-off or
// a shutdown.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int EXIT_RELAY_FAILED = 125;

struct NamedEvent {
  const char* name;
  DWORD number;
};
constexpr NamedEvent EVENTS[] = {{"c", CTRL_C_EVENT},
                                 {"break", CTRL_BREAK_EVENT},
                                 {"close", CTRL_CLOSE_EVENT},
                                 {"logoff", CTRL_LOGOFF_EVENT},
                                 {"shutdown", CTRL_SHUTDOWN_EVENT}};

HANDLE handOverRequested = nullptr;

// The relay's own Ctrl+C (from the test's signal) asks for the hand-over;
// it does not end the relay.
BOOL WINAPI onOwnConsoleEvent(DWORD) {
  SetEvent(handOverRequested);
  return TRUE;
}

// One argument as the C run-time of the started program splits it again.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

int fail(const char* what) {
  std::fprintf(stderr, "console-event relay: %s failed, error %lu\n", what, GetLastError());
  return EXIT_RELAY_FAILED;
}

// Starts a thread in `process` at CtrlRoutine with `event`: the program's
// handlers run on it as they do when the console host raises the event.
// Returns the thread, or nullptr.
HANDLE deliver(HANDLE process, DWORD event) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // The system DLLs sit at the same address in every process of a session.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "CtrlRoutine")));
  if (routine == nullptr) return nullptr;
  return CreateRemoteThread(process, nullptr, 0, routine,
                            reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
}

// Windows ends a program as soon as its handler for a close, a log-off or a
// shutdown returns; Wine lets it run on. The relay does what Windows does,
// so that a handler that returns before the program's own shutdown is done
// shows. CtrlRoutine ends with 1 once a handler has taken the event; a
// handler's thread that the program's own exit ends carries its exit code.
void endWhenTheHandlerReturns(HANDLE process, HANDLE handlerThread) {
  const HANDLE waits[] = {process, handlerThread};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
  DWORD returned = 0;
  if (GetExitCodeThread(handlerThread, &returned) && returned == 1) {
    std::fprintf(stderr, "console-event relay: the handler returned; the program is ended\n");
    TerminateProcess(process, STATUS_CONTROL_C_EXIT);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s c|break|close|logoff|shutdown PROGRAM.exe [ARGUMENTS...]\n",
                 argv[0]);
    return EXIT_RELAY_FAILED;
  }
  const NamedEvent* event = nullptr;
  for (const NamedEvent& e : EVENTS) {
    if (std::strcmp(argv[1], e.name) == 0) event = &e;
  }
  if (event == nullptr) {
    std::fprintf(stderr, "console-event relay: unknown event %s\n", argv[1]);
    return EXIT_RELAY_FAILED;
  }
  handOverRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (handOverRequested == nullptr) return fail("CreateEvent");
  if (!SetConsoleCtrlHandler(onOwnConsoleEvent, TRUE)) return fail("SetConsoleCtrlHandler");

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return fail("the job");
  }

  std::string commandLine = quoted(argv[2]);
  for (int i = 3; i < argc; ++i) commandLine += " " + quoted(argv[i]);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing of it outlives the relay.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &started)) {
    return fail("CreateProcess");
  }
  if (!AssignProcessToJobObject(job, started.hProcess)) {
    TerminateProcess(started.hProcess, EXIT_RELAY_FAILED);
    return fail("AssignProcessToJobObject");
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);

  const HANDLE waits[] = {started.hProcess, handOverRequested};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    HANDLE handlerThread = deliver(started.hProcess, event->number);
    if (handlerThread == nullptr) {
      const int code = fail("delivering the event");
      TerminateProcess(started.hProcess, EXIT_RELAY_FAILED);
      return code;
    }
    if (event->number != CTRL_C_EVENT && event->number != CTRL_BREAK_EVENT) {
      endWhenTheHandlerReturns(started.hProcess, handlerThread);
    }
    WaitForSingleObject(started.hProcess, INFINITE);
  }
  DWORD code = EXIT_RELAY_FAILED;
  GetExitCodeProcess(started.hProcess, &code);
  return static_cast<int>(code);
}
