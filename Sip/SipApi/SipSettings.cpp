/*
 * Hands out one process-wide settings object, built on the first call.
 */
#include "SipSettings.h"

TagSipSettings& SipSettings() {
    static TagSipSettings settings;
    return settings;
}
