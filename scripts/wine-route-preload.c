/* The route's script starts every 32-bit process with this library first in LD_PRELOAD, before
   whatever the user preloads. Left there, it would reach the 64-bit processes this one starts (the
   wineserver, the desktop process, a 64-bit child), whose loader complains about it on the
   standard error they share; a 32-bit child gets it again from the script it passes through. */

extern char *getenv(const char *name);
extern int setenv(const char *name, const char *value, int overwrite);
extern int unsetenv(const char *name);

static int IsSeparator(char c)
{
    return c == ' ' || c == ':';
}

__attribute__((constructor)) static void LeaveTheEnvironment(void)
{
    const char *rest = getenv("LD_PRELOAD");
    if (!rest)
        return;
    while (*rest && !IsSeparator(*rest))
        rest++;
    while (IsSeparator(*rest))
        rest++;
    if (*rest)
        setenv("LD_PRELOAD", rest, 1);
    else
        unsetenv("LD_PRELOAD");
}
