#pragma once

#include <cstdint>
#include <dlfcn.h>

// Shared between the scripted stand-in for the native core and the tests that drive it: the
// results each export returns next, and what each export was handed.
struct FakeCoreControl
{
    // Scripted results.
    int32_t initResult;
    int32_t captureStartResult;
    int32_t captureFrameResult;
    int32_t captureJpegResult;
    int32_t decodeResult;
    int32_t decodeWidth;
    int32_t decodeHeight;
    int32_t sendInputResult;
    int32_t keyframeResult;
    int32_t dueResult;
    int32_t dueDescriptor;
    bool decoderCreateFails;

    // Calls seen.
    int initCalls;
    int shutdownCalls;
    int captureStartCalls;
    int captureStopCalls;
    int captureFrameCalls;
    int captureJpegCalls;
    int decodeCalls; // through either decoder
    int sharedDecodeCalls;
    int decoderCreateCalls;
    int decoderDestroyCalls;
    int sendInputCalls;
    int keyframeCalls;
    int dueCalls;
    int connectionCalls; // tarvo_connect, tarvo_send, tarvo_recv

    // Arguments seen by the last call of each kind.
    int32_t captureStartArgs[3];
    int32_t lastCapacity;
    int32_t lastQuality;
    int32_t lastDecodeLength;
    int32_t lastDecodeCapacity;
    int lastDecoder;        // the handle of the last decode, numbered from 1 as made; 0: the shared decoder
    int32_t lastTextLength; // bytes before the first zero byte
    char lastText[4096];
    uint8_t lastDecodeInput[256];
};

// The byte the stand-in writes at offset i of an output buffer on its n-th call of a kind.
inline uint8_t fakeCoreByte(int64_t i, int call)
{
    return uint8_t((i * 7 + call * 13 + 1) & 0xff);
}

extern "C" FakeCoreControl *fake_core_control();
extern "C" void fake_core_reset();

// The stand-in that the binding loaded, reached through the handle of the already loaded
// library (a test never loads it itself).
inline FakeCoreControl *loadedFake()
{
    void *handle = dlopen("libtarvo_core.so", RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto control = reinterpret_cast<FakeCoreControl *(*)()>(dlsym(handle, "fake_core_control"));
    dlclose(handle);
    return control ? control() : nullptr;
}
