// Security: the authorization calls, as the stand-in gives them. The administrator right is
// effective root: a process whose effective user is root holds it, any other is denied (no dialog
// exists here). Our own declarations; names and values as the framework documents them.
#pragma once

#include <Security/Security.h>

#include <cstdio>
#include <sys/types.h>

typedef struct AuthorizationOpaqueRef* AuthorizationRef;
typedef UInt32 AuthorizationFlags;

struct AuthorizationItem {
    const char* name;
    size_t valueLength;
    void* value;
    UInt32 flags;
};
struct AuthorizationItemSet {
    UInt32 count;
    AuthorizationItem* items;
};
typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

enum : AuthorizationFlags {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0,
    kAuthorizationFlagExtendRights = 1 << 1,
    kAuthorizationFlagPartialRights = 1 << 2,
    kAuthorizationFlagDestroyRights = 1 << 3,
    kAuthorizationFlagPreAuthorize = 1 << 4,
};

enum : OSStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationDenied = -60005,
    errAuthorizationToolExecuteFailure = -60031,
};

extern const char* const kAuthorizationRightExecute; // "system.privilege.admin"

OSStatus AuthorizationCreate(const AuthorizationRights* a_rights, const AuthorizationEnvironment* a_environment,
                             AuthorizationFlags a_flags, AuthorizationRef* a_authorization);
// Denied unless the process runs as effective root; a right other than kAuthorizationRightExecute
// is denied too.
OSStatus AuthorizationCopyRights(AuthorizationRef a_authorization, const AuthorizationRights* a_rights,
                                 const AuthorizationEnvironment* a_environment, AuthorizationFlags a_flags,
                                 AuthorizationRights** a_authorizedRights);
OSStatus AuthorizationFree(AuthorizationRef a_authorization, AuthorizationFlags a_flags);
// Starts the tool (an absolute path; argument vector ended by a null entry) as root when the
// reference holds the administrator right: a clean environment, standard input from /dev/null,
// standard output on *a_pipe (read it, then fclose). The stand-in also hands out the child's id in
// *a_pid (may be null), so that the caller can wait for its exit status with waitpid.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef a_authorization, const char* a_pathToTool,
                                            AuthorizationFlags a_options, char* const* a_arguments, FILE** a_pipe,
                                            pid_t* a_pid = nullptr);
