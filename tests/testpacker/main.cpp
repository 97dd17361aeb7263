#include <cstdio>

int main()
{
    std::fputs("testpacker: not built yet\n", stderr);
    return 1;
}
