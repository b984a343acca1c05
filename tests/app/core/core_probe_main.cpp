// core_probe            binds from this program
// core_probe MODULE     loads MODULE (a library holding the same probe) and binds from there
#include <dlfcn.h>

#include <cstdio>

extern "C" int core_probe_run();

int main(int argc, char **argv)
{
    if (argc < 2)
        return core_probe_run();
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::printf("module: %s\n", dlerror());
        return 3;
    }
    auto run = reinterpret_cast<int (*)()>(dlsym(module, "core_probe_run"));
    if (!run) {
        std::printf("module: %s\n", dlerror());
        return 3;
    }
    return run();
}
