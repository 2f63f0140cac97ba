// What a test library's Entry fills: the library's own file name, so a test
// can tell which library an entry function came from.
#pragma once

struct TestLibRecord {
    char name[64];
};
