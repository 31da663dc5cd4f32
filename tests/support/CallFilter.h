#pragma once

// Calls that the system refuses, as file systems and sandboxes without them do: a seccomp filter answers the
// rename in one step (renameat2 with a flag) and flock with the errors given, and lets everything else
// through. The real executable runs under it through velmora_refuse_calls; a unit test runs its body in a
// child process under it (RefusedCalls.h).
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <vector>

namespace velmora::testing {

// The error each call answers; 0 lets it through.
struct SRefusals {
    // renameat2 with RENAME_EXCHANGE or RENAME_NOREPLACE; the plain rename stays allowed.
    int oneStepRename = 0;
    // flock: ENOLCK, as a file system without locks answers.
    int folderLock = 0;
};

// Exit code of a child or helper where no such filter can be set (another architecture, a kernel without
// seccomp).
constexpr int kNoFilterExit = 77;

// Refuses the calls in this thread and every thread and program it starts from now on. True where no filter
// can be set.
inline bool refuseCalls(const SRefusals& refusals) {
#if defined(__x86_64__)
    constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
    constexpr unsigned kArchitecture = 0;
#endif
    if (kArchitecture == 0) {
        return true;
    }
    const auto errorOf = [](int error) {
        return static_cast<unsigned>(SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
    };
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (refusals.folderLock != 0) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, errorOf(refusals.folderLock)));
    }
    if (refusals.oneStepRename != 0) {
        // The flags are the fifth argument; their low word holds them all.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 4));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, errorOf(refusals.oneStepRename)));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0;
}

}  // namespace velmora::testing
