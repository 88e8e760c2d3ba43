#include <posture/InvokingUser.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <mutex>

namespace q7::system {

namespace {

InvokingUser Record() {
  InvokingUser u;
  u.uid = ::getuid();
  u.gid = ::getgid();
  u.raisedAtStart = ::getauxval(AT_SECURE) != 0 || ::geteuid() != u.uid || ::getegid() != u.gid;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(u.uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    u.hasPasswordEntry = true;
    u.name = found->pw_name != nullptr ? found->pw_name : "";
    u.passwordHome = found->pw_dir != nullptr ? found->pw_dir : "";
  }
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    u.groups.resize(static_cast<size_t>(n));
    const int got = ::getgroups(n, u.groups.data());
    u.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  if (!u.raisedAtStart) {
    const char* home = ::getenv("HOME");
    if (home != nullptr) u.environmentHome = home;
  }
  return u;
}

}  // namespace

const InvokingUser& RecordInvokingUser() {
  static const InvokingUser s_user = Record();
  return s_user;
}

const InvokingUser& GetInvokingUser() { return RecordInvokingUser(); }

void ReplaceEnvironment() {
  ::clearenv();
  ::setenv("PATH", kFixedPath, 1);
}

std::string UserHomeFolder() {
  const InvokingUser& u = GetInvokingUser();
  return !u.environmentHome.empty() ? u.environmentHome : u.passwordHome;
}

}  // namespace q7::system
