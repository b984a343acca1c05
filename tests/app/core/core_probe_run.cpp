// Constructs the binding once and prints the outcome on one line: "bound keyframe=0|1 due=0|1" or
// "error: <what the loader said>".
#include "TarvoCore.h"

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int core_probe_run()
{
    try {
        TarvoCore core;
        const bool keyframe = core.requestKeyframe();
        std::printf("bound keyframe=%d due=%d\n", keyframe ? 1 : 0, core.captureDue() ? 1 : 0);
        return 0;
    } catch (const NativeLibraryError &error) {
        std::printf("error: %s\n", error.what());
        return 2;
    }
}
