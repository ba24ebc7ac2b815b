// The calls of the image converter library that the shell makes. They
// come from Pixmill64 when the build has it; otherwise ConverterLibStandin.cpp
// (a STAND-IN) provides them.
#pragma once

extern "C" {
int InitConverterLib(int gpuRequest);
int InitConverterLibDeferred(int gpuRequest);
int StartConverterGpuProbe();
int IsConverterGpuEnabled();
int ConverterPoolReleaseUnused();
int ReleaseConverterLib();
}
