#include <Security/Authorization.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <unistd.h>
#include <vector>

const char* const kAuthorizationRightExecute = "system.privilege.admin";

struct AuthorizationOpaqueRef {
    bool bAdmin = false;
};

OSStatus AuthorizationCreate(const AuthorizationRights* a_rights, const AuthorizationEnvironment* a_environment,
                             AuthorizationFlags a_flags, AuthorizationRef* a_authorization)
{
    if (a_authorization == nullptr)
        return errAuthorizationInvalidRef;
    auto ref = std::make_unique<AuthorizationOpaqueRef>();
    if (a_rights != nullptr && a_rights->count > 0) {
        if (AuthorizationCopyRights(ref.get(), a_rights, a_environment, a_flags, nullptr) != errAuthorizationSuccess)
            return errAuthorizationDenied;
    }
    *a_authorization = ref.release();
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef a_authorization, const AuthorizationRights* a_rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags,
                                 AuthorizationRights** a_authorizedRights)
{
    if (a_authorization == nullptr)
        return errAuthorizationInvalidRef;
    if (a_authorizedRights != nullptr)
        *a_authorizedRights = nullptr;
    if (a_rights == nullptr)
        return errAuthorizationSuccess;
    for (UInt32 i = 0; i < a_rights->count; ++i) {
        const char* name = a_rights->items[i].name;
        if (name == nullptr || std::strcmp(name, kAuthorizationRightExecute) != 0 || geteuid() != 0)
            return errAuthorizationDenied;
    }
    a_authorization->bAdmin = a_rights->count > 0 || a_authorization->bAdmin;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef a_authorization, AuthorizationFlags)
{
    if (a_authorization == nullptr)
        return errAuthorizationInvalidRef;
    delete a_authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef a_authorization, const char* a_pathToTool,
                                            AuthorizationFlags, char* const* a_arguments, FILE** a_pipe, pid_t* a_pid)
{
    if (a_authorization == nullptr)
        return errAuthorizationInvalidRef;
    if (!a_authorization->bAdmin || geteuid() != 0)
        return errAuthorizationDenied;
    if (a_pathToTool == nullptr || a_pathToTool[0] != '/')
        return errAuthorizationToolExecuteFailure;

    std::vector<char*> argv{const_cast<char*>(a_pathToTool)};
    for (char* const* p = a_arguments; p != nullptr && *p != nullptr; ++p)
        argv.push_back(*p);
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    char* envp[] = {path, nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errAuthorizationToolExecuteFailure;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, a_pathToTool, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return errAuthorizationToolExecuteFailure;
    }
    FILE* pipe = fdopen(fds[0], "r");
    if (pipe == nullptr) {
        close(fds[0]);
        return errAuthorizationToolExecuteFailure;
    }
    if (a_pipe != nullptr)
        *a_pipe = pipe;
    else
        fclose(pipe);
    if (a_pid != nullptr)
        *a_pid = pid;
    return errAuthorizationSuccess;
}
