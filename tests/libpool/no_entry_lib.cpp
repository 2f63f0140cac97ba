// A loadable library that exports something, but no Entry.
extern "C" __attribute__((visibility("default"))) int NotEntry() {
    return 1;
}
