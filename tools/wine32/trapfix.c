/*
 * trapfix.c - preloaded into the 32-bit side of Wine when i386 Linux programs run
 * through qemu-i386 user-mode emulation.
 *
 * qemu-user writes the x86 trap number of a CPU fault into the signal frame only
 * after it has already reset it to -1. Wine's 32-bit signal handlers choose the
 * Windows exception from that number, so without a fix every fault in 32-bit code
 * (access violation, guard page and so stack growth, integer divide) reaches the
 * program as an illegal instruction.
 *
 * This library wraps sigaction() for the fault signals. When a frame arrives with
 * a trap number outside 0..31 it writes the number the Linux kernel would have
 * written, derived from the signal and its si_code, then calls the handler that
 * Wine installed. Frames with a valid number pass through untouched, so the
 * library changes nothing where i386 code runs natively.
 *
 * The 64-bit build of this file is empty on purpose: LD_PRELOAD names
 * "<dir>/$LIB/trapfix.so" and 64-bit processes must find a harmless twin.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

#if defined(__i386__)

enum {
    TRAP_DIVIDE = 0,
    TRAP_DEBUG = 1,
    TRAP_BREAKPOINT = 3,
    TRAP_OVERFLOW = 4,
    TRAP_INVALID_OPCODE = 6,
    TRAP_PROTECTION = 13,
    TRAP_PAGE_FAULT = 14,
    TRAP_FPU_ERROR = 16,
    TRAP_HIGHEST = 31
};

typedef void (*info_handler)(int, siginfo_t *, void *);
typedef int (*sigaction_fn)(int, const struct sigaction *, struct sigaction *);

/* The handlers the program asked for, one per signal number. */
static info_handler installed[_NSIG];

static int trap_of_fault(int sig, const siginfo_t *info)
{
    switch (sig) {
    case SIGSEGV:
        /* The kernel reports a general protection fault as SI_KERNEL. */
        return info->si_code == SI_KERNEL ? TRAP_PROTECTION : TRAP_PAGE_FAULT;
    case SIGBUS:
        return TRAP_PAGE_FAULT;
    case SIGILL:
        return TRAP_INVALID_OPCODE;
    case SIGFPE:
        if (info->si_code == FPE_INTDIV) return TRAP_DIVIDE;
        if (info->si_code == FPE_INTOVF) return TRAP_OVERFLOW;
        return TRAP_FPU_ERROR;
    case SIGTRAP:
        return info->si_code == TRAP_TRACE ? TRAP_DEBUG : TRAP_BREAKPOINT;
    }
    return -1;
}

static int is_fault_signal(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

static void repair_then_forward(int sig, siginfo_t *info, void *context)
{
    ucontext_t *frame = context;
    greg_t trap = frame->uc_mcontext.gregs[REG_TRAPNO];
    if (trap < 0 || trap > TRAP_HIGHEST)
        frame->uc_mcontext.gregs[REG_TRAPNO] = trap_of_fault(sig, info);
    installed[sig](sig, info, context);
}

static sigaction_fn real_sigaction(void)
{
    static sigaction_fn real;
    if (!real) real = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
    return real;
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    struct sigaction wrapped;
    info_handler previous;
    int result;

    if (sig <= 0 || sig >= _NSIG || !is_fault_signal(sig))
        return real_sigaction()(sig, act, old);

    previous = installed[sig];
    if (act && (act->sa_flags & SA_SIGINFO) && act->sa_sigaction) {
        wrapped = *act;
        wrapped.sa_sigaction = repair_then_forward;
        installed[sig] = act->sa_sigaction;
        act = &wrapped;
    }
    result = real_sigaction()(sig, act, old);
    if (result != 0) installed[sig] = previous;
    /* The caller learns about its own earlier handler, never about ours. */
    if (result == 0 && old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == repair_then_forward)
        old->sa_sigaction = previous;
    return result;
}

#endif /* __i386__ */
