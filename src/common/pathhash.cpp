/*
 * Computes a 64-bit hash of a byte string. Full blocks of 24 bytes are added to three state words
 * and mixed, then the length and the remaining bytes go through one last mix. A change to a shift,
 * the constant or the order gives other hashes for the same path.
 */
#include "pathhash.h"

#include <cstdint>

namespace VRN {

namespace {
    // Each step changes one word using the others and can be undone, so no state is lost; unsigned
    // overflow simply wraps.
    inline void mix64(uint64_t &a, uint64_t &b, uint64_t &c)
    {
        a -= b; a -= c; a ^= (c >> 43);
        b -= c; b -= a; b ^= (a << 9);
        c -= a; c -= b; c ^= (b >> 8);
        a -= b; a -= c; a ^= (c >> 38);
        b -= c; b -= a; b ^= (a << 23);
        c -= a; c -= b; c ^= (b >> 5);
        a -= b; a -= c; a ^= (c >> 35);
        b -= c; b -= a; b ^= (a << 49);
        c -= a; c -= b; c ^= (b >> 11);
        a -= b; a -= c; a ^= (c >> 12);
        b -= c; b -= a; b ^= (a << 18);
        c -= a; c -= b; c ^= (b >> 22);
    }

    // Reads eight bytes, lowest first, so the result depends on neither alignment nor the
    // machine's byte order: 01 02 and six zeros give 0x0201.
    inline uint64_t word(const unsigned char *k)
    {
        uint64_t w = 0;
        for (int i = 7; i >= 0; --i) {
            w = (w << 8) | k[i];
        }
        return w;
    }
}

qint64 journalPathHash(const char *data, qsizetype length)
{
    const auto *k = reinterpret_cast<const unsigned char *>(data);
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0x9e3779b97f4a7c13ULL;
    auto len = static_cast<uint64_t>(length);

    // For 50 bytes this runs twice and leaves 2 for the switch.
    while (len >= 24) {
        a += word(k);
        b += word(k + 8);
        c += word(k + 16);
        mix64(a, b, c);
        k += 24;
        len -= 24;
    }

    c += static_cast<uint64_t>(length);
    // The lowest byte of c holds the length, so the tail fills c from byte 1.
    switch (len) {
    // Enters at the remaining count and falls through to 1: with 10 left, two bytes go into b and
    // eight into a.
    case 23: c += (uint64_t(k[22]) << 56); [[fallthrough]];
    case 22: c += (uint64_t(k[21]) << 48); [[fallthrough]];
    case 21: c += (uint64_t(k[20]) << 40); [[fallthrough]];
    case 20: c += (uint64_t(k[19]) << 32); [[fallthrough]];
    case 19: c += (uint64_t(k[18]) << 24); [[fallthrough]];
    case 18: c += (uint64_t(k[17]) << 16); [[fallthrough]];
    case 17: c += (uint64_t(k[16]) << 8); [[fallthrough]];
    case 16: b += (uint64_t(k[15]) << 56); [[fallthrough]];
    case 15: b += (uint64_t(k[14]) << 48); [[fallthrough]];
    case 14: b += (uint64_t(k[13]) << 40); [[fallthrough]];
    case 13: b += (uint64_t(k[12]) << 32); [[fallthrough]];
    case 12: b += (uint64_t(k[11]) << 24); [[fallthrough]];
    case 11: b += (uint64_t(k[10]) << 16); [[fallthrough]];
    case 10: b += (uint64_t(k[9]) << 8); [[fallthrough]];
    case 9: b += uint64_t(k[8]); [[fallthrough]];
    case 8: a += (uint64_t(k[7]) << 56); [[fallthrough]];
    case 7: a += (uint64_t(k[6]) << 48); [[fallthrough]];
    case 6: a += (uint64_t(k[5]) << 40); [[fallthrough]];
    case 5: a += (uint64_t(k[4]) << 32); [[fallthrough]];
    case 4: a += (uint64_t(k[3]) << 24); [[fallthrough]];
    case 3: a += (uint64_t(k[2]) << 16); [[fallthrough]];
    case 2: a += (uint64_t(k[1]) << 8); [[fallthrough]];
    case 1: a += uint64_t(k[0]); [[fallthrough]];
    default: break;
    }
    // Needed even without a tail, since the length was added after the last block.
    mix64(a, b, c);
    return static_cast<qint64>(c);
}

}
