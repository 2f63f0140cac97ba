// Desktop-only extension of the property stand-in. Not part of the phone's libcutils.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every property and seeds the store again from the file named by
// CAPBOKEH_PROPERTIES (key=value lines), as on first use.
void capbokeh_properties_reset(void);

#ifdef __cplusplus
}
#endif
