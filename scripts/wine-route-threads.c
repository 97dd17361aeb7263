/* Preloaded with the trap numbers. QEMU's user-mode emulator keeps one global descriptor table for
   all threads of a process, so the thread-local storage slot each thread writes with
   set_thread_area (glibc's for %gs, Wine's for the TEB in %fs) holds the newest thread's base for
   all of them, and a thread reloads its segment registers from it whenever it returns from a
   signal handler: from then on it runs with another thread's TEB and C library state (a handled
   fault in the main thread while a second thread lives makes GetCurrentThreadId name the second
   thread; Go's runtime dies of it; the thread Wine's crash debugger starts takes the crashing
   thread's server pipes along when it ends, and the crash ends with status 0). Entries of the
   local descriptor table are each thread's own: with no free TLS slot left, Wine gives each TEB
   one of those by itself (from entry 512 on, where %gs already lies in that table), and here
   glibc's thread pointer moves to one of the entries below. */

enum { SysModifyLdt = 123, SysSchedYield = 158, SysFutex = 240, SysSetThreadArea = 243, SysGetThreadArea = 244 };
enum { LdtWrite = 0x11, FutexWait = 0, FutexWake = 1, SigSetMask = 2, SigSetWords = 32 };
enum { LdtSlots = 512, LdtUserSelector = 7, GdtUserSelector = 3 };
enum { Seg32Bit = 1, SegUseable = 1 << 6 };

/* struct user_desc of i386 Linux: the flag bits follow the three words. */
struct Descriptor {
    unsigned entry;
    unsigned base;
    unsigned limit;
    unsigned flags;
};

typedef void *(*ThreadRoutine)(void *);
typedef int (*CreateFunction)(void *, const void *, ThreadRoutine, void *);

extern long syscall(long number, ...);
extern void *dlsym(void *handle, const char *name);
extern int pthread_sigmask(int how, const unsigned *set, unsigned *old);
extern int pthread_key_create(unsigned *key, void (*destructor)(void *));
extern int pthread_setspecific(unsigned key, const void *value);
#define RTLD_NEXT ((void *)-1l)

static struct Descriptor glibcSlot; /* the TLS slot glibc took for the main thread, its template */
static unsigned char ldtSlotTaken[LdtSlots];
static unsigned nextLdtSlot = 1;
static int ldtSlotLock, creationLock;
static unsigned slotOfThread; /* a key whose destructor frees the thread's entry when it ends */
static int threadsMove;       /* whether the main thread moved: then every new thread does */

static unsigned Gs(void)
{
    unsigned selector;
    __asm__ volatile("movl %%gs, %0" : "=r"(selector));
    return selector & 0xffff;
}

static void LoadGs(unsigned selector)
{
    __asm__ volatile("movl %0, %%gs" : : "r"(selector) : "memory");
}

/* glibc's thread control block starts with a pointer to itself. */
static unsigned ThreadPointer(void)
{
    unsigned base;
    __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
    return base;
}

static void Lock(int *lock)
{
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE))
        syscall(SysSchedYield);
}

static void Unlock(int *lock)
{
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

/* Round robin, so an entry a thread gave up in its last moments is the last to be used again. */
static unsigned TakeLdtSlot(void)
{
    unsigned slot = 0;
    Lock(&ldtSlotLock);
    for (unsigned tried = 1; tried < LdtSlots && !slot; tried++) {
        if (!ldtSlotTaken[nextLdtSlot])
            slot = nextLdtSlot;
        nextLdtSlot = nextLdtSlot + 1 < LdtSlots ? nextLdtSlot + 1 : 1;
    }
    if (slot)
        ldtSlotTaken[slot] = 1;
    Unlock(&ldtSlotLock);
    return slot;
}

static void FreeLdtSlot(void *slot)
{
    Lock(&ldtSlotLock);
    ldtSlotTaken[(unsigned)slot] = 0;
    Unlock(&ldtSlotLock);
}

/* With all 511 entries taken a thread stays in the shared slot, as every thread was before. */
static void MoveThreadPointerToLdt(void)
{
    const unsigned slot = TakeLdtSlot();
    if (!slot)
        return;
    struct Descriptor own = glibcSlot;
    own.entry = slot;
    own.base = ThreadPointer();
    if (syscall(SysModifyLdt, LdtWrite, &own, sizeof own) != 0) {
        FreeLdtSlot((void *)slot);
        return;
    }
    LoadGs(slot << 3 | LdtUserSelector);
    pthread_setspecific(slotOfThread, (void *)slot);
}

/* Before any other thread exists: QEMU gives a thread the local table its creator had. The TLS
   slots left free are taken, so Wine's set_thread_area finds none. */
__attribute__((constructor)) static void GiveEachThreadItsOwnSlot(void)
{
    glibcSlot.entry = Gs() >> 3;
    if (syscall(SysGetThreadArea, &glibcSlot) != 0)
        return;
    for (;;) {
        struct Descriptor placeholder = {-1u, 0, 0, Seg32Bit | SegUseable};
        if (syscall(SysSetThreadArea, &placeholder) != 0)
            break;
    }
    pthread_key_create(&slotOfThread, FreeLdtSlot);
    MoveThreadPointerToLdt();
    threadsMove = (Gs() >> 3) != glibcSlot.entry;
}

struct ThreadStart {
    ThreadRoutine routine;
    void *argument;
    unsigned creatorMask[SigSetWords];
    int moved;
};

static void *StartInOwnSlot(void *data)
{
    struct ThreadStart *start = data;
    const ThreadRoutine routine = start->routine;
    void *const argument = start->argument;
    unsigned mask[SigSetWords];
    for (int i = 0; i < SigSetWords; i++)
        mask[i] = start->creatorMask[i];
    MoveThreadPointerToLdt();
    __atomic_store_n(&start->moved, 1, __ATOMIC_RELEASE);
    syscall(SysFutex, &start->moved, FutexWake, 1);
    pthread_sigmask(SigSetMask, mask, 0);
    return routine(argument);
}

/* glibc names the slot of the creator's %gs for the new thread, so the creator goes back to the
   shared slot, which holds its own base, until the new thread has moved out of it; signals wait,
   and so do other creators. */
int pthread_create(void *thread, const void *attributes, ThreadRoutine routine, void *argument)
{
    static CreateFunction next;
    if (!next)
        next = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
    if (!threadsMove)
        return next(thread, attributes, routine, argument);
    struct ThreadStart start = {routine, argument, {0}, 0};
    unsigned all[SigSetWords];
    for (int i = 0; i < SigSetWords; i++)
        all[i] = ~0u;
    pthread_sigmask(SigSetMask, all, start.creatorMask);
    Lock(&creationLock);
    const unsigned ownSelector = Gs();
    struct Descriptor creator = glibcSlot;
    creator.base = ThreadPointer();
    syscall(SysSetThreadArea, &creator);
    LoadGs(glibcSlot.entry << 3 | GdtUserSelector);
    const int result = next(thread, attributes, StartInOwnSlot, &start);
    LoadGs(ownSelector);
    while (result == 0 && !__atomic_load_n(&start.moved, __ATOMIC_ACQUIRE))
        syscall(SysFutex, &start.moved, FutexWait, 0, 0);
    Unlock(&creationLock);
    pthread_sigmask(SigSetMask, start.creatorMask, 0);
    return result;
}
