// A notification sound file, parsed as the sound back end reads it; the
// reported samples must lie inside the file.

#include "fuzzsupport.h"

#include "tray/wavfile.h"

#include <cstdlib>

using namespace VRN;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto bytes = Fuzz::bytes(data, size);
    WavFormat format;
    quint32 dataOffset = 0;
    quint32 dataSize = 0;
    if (parseWavFile(bytes, &format, &dataOffset, &dataSize)) {
        if (quint64(dataOffset) + dataSize > quint64(bytes.size()) || format.formatTag != 1
            || (format.channels != 1 && format.channels != 2)) {
            std::abort();
        }
        // Touch the first and last sample byte.
        static volatile char sink;
        if (dataSize > 0) {
            sink = bytes.at(dataOffset) ^ bytes.at(dataOffset + dataSize - 1);
        }
    }
    return 0;
}
