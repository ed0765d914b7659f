/*
 * Thin wrappers that forward to the shared hex routines.
 */
#include "codec/hex.h"

#include "base/hex.h"

std::string toHex(const std::string& data) { return zx::encodeHex(data); }

std::string fromHex(const std::string& text) { return zx::decodeHexDroppingOddLast(text); }
