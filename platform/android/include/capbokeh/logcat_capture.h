// Desktop-only extension of the log stand-in: tests and tools can take the
// lines that would go to logcat. Not part of the phone's liblog.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*capbokeh_logcat_sink)(void* context, int prio, const char* tag, const char* text);

// Installs a sink that receives every line instead of the default output
// (standard error, or the file named by CAPBOKEH_LOGCAT). A null sink puts the
// default back. Returns once no thread is inside the previous sink.
void capbokeh_logcat_set_sink(capbokeh_logcat_sink sink, void* context);

// Installs a tap that sees every line as well, before it goes to the sink or the
// default output; a null tap removes it. Returns once no thread is inside the
// previous tap.
void capbokeh_logcat_set_tap(capbokeh_logcat_sink tap, void* context);

#ifdef __cplusplus
}
#endif
