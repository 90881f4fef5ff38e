// Where a test finds its data and the built programs. Every test program is
// compiled with this header forced in; the paths themselves live in one small
// generated source per test program, so the test sources compile to the same
// objects in every checkout and the compiler cache serves them.
#pragma once

const char* vxTestDataDir();
const char* vxBundleDir();

#define VX_TEST_DATA vxTestDataDir()
#define VX_BUNDLE_DIR vxBundleDir()
