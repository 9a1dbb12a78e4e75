/*
 * Builds the fingerprint from a fixed prefix and the configured build tag.
 */
#include "core/constants.h"

#ifndef KVT_BUILD_TAG
#define KVT_BUILD_TAG "DEV-00000000"
#endif

namespace kvt {

const char* build_fingerprint() { return "KVT-KVTOURNAMENT-V14.13-" KVT_BUILD_TAG; }

}  // namespace kvt
