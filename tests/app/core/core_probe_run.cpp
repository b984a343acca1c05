// Constructs the binding once and prints the outcome on one line: "bound keyframe=0|1" or
// "error: <what the loader said>".
#include "TarvoCore.h"

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int core_probe_run()
{
    try {
        TarvoCore core;
        std::printf("bound keyframe=%d\n", core.requestKeyframe() ? 1 : 0);
        return 0;
    } catch (const NativeLibraryError &error) {
        std::printf("error: %s\n", error.what());
        return 2;
    }
}
