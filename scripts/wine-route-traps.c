/* Preloaded into Wine's i386 loader when it runs under QEMU's user-mode emulator. QEMU's i386
   signal frames carry the trap number -1, and Wine tells faults apart by that number: every
   access violation, divide by zero and breakpoint would reach the program as an illegal
   instruction. We wrap the fault handlers Wine installs and, when the frame says -1, put in
   the trap number the kernel would have given for that signal. QEMU's error code (the
   write and user bits of a page fault) is right already; the present bit follows si_code.
   Built with the host's gcc -m32 -nostdlib: no i386 headers, so the few records used are
   spelled out for i386 Linux. */

enum { SigIll = 4, SigTrap = 5, SigBus = 7, SigFpe = 8, SigSegv = 11, SigCount = 65 };
enum { SaSiginfo = 4 };
/* si_code values */
enum { SegvAccerr = 2, FpeIntdiv = 1, FpeIntovf = 2, TrapTrace = 2, SiKernel = 0x80 };
/* x86 trap numbers */
enum { TrapDivide = 0, TrapDebug = 1, TrapBreakpoint = 3, TrapInvalidOpcode = 6, TrapProtection = 13,
       TrapPageFault = 14, TrapFloatingPoint = 16 };
enum { PageFaultPresent = 1 };

typedef void (*Handler)(int, void *, void *);

struct Action {
    Handler handler;
    unsigned mask[32];
    int flags;
    void (*restorer)(void);
};

struct SigInfo {
    int signo;
    int errnum;
    int code;
};

/* ucontext_t: flags, link, the signal stack (3 words), then mcontext's registers. */
enum { ContextRegisters = 20, RegTrapNo = 12, RegErr = 13 };

extern void *dlsym(void *handle, const char *name);
#define RTLD_NEXT ((void *)-1l)

static Handler wineHandlers[SigCount];

static int TrapNumber(int signal, int code)
{
    switch (signal) {
    case SigSegv: return code == SiKernel ? TrapProtection : TrapPageFault;
    case SigBus: return TrapPageFault;
    case SigFpe: return code == FpeIntdiv || code == FpeIntovf ? TrapDivide : TrapFloatingPoint;
    case SigTrap: return code == TrapTrace ? TrapDebug : TrapBreakpoint;
    default: return TrapInvalidOpcode;
    }
}

static void WithTrapNumber(int signal, void *info, void *context)
{
    int *registers = (int *)((char *)context + ContextRegisters);
    const struct SigInfo *siginfo = info;
    if (registers[RegTrapNo] == -1) {
        registers[RegTrapNo] = TrapNumber(signal, siginfo->code);
        if (registers[RegTrapNo] == TrapPageFault && siginfo->code == SegvAccerr)
            registers[RegErr] |= PageFaultPresent;
    }
    wineHandlers[signal](signal, info, context);
}

static int IsFaultSignal(int signal)
{
    return signal == SigIll || signal == SigTrap || signal == SigBus || signal == SigFpe || signal == SigSegv;
}

int sigaction(int signal, const struct Action *action, struct Action *old)
{
    static int (*next)(int, const struct Action *, struct Action *);
    if (!next)
        next = (int (*)(int, const struct Action *, struct Action *))dlsym(RTLD_NEXT, "sigaction");
    if (!action || !IsFaultSignal(signal) || !(action->flags & SaSiginfo))
        return next(signal, action, old);
    struct Action wrapped = *action;
    wineHandlers[signal] = action->handler;
    wrapped.handler = WithTrapNumber;
    return next(signal, &wrapped, old);
}
