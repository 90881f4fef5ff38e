// libcurl is loaded by the first call that needs it, not at the program's
// start, and then offers every function the system calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/curl_library.h"
#include "base/tests/test_util.h"

TEST(CurlLibrary, LoadedByTheFirstCallOnly) {
    // a fresh process of this program: other tests here may have loaded it
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = vxtest::mapped("libcurl");
            ko::curl();
            std::exit(!atStart && vxtest::mapped("libcurl") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CurlLibrary, EveryFunctionIsThereAndTheSecondCallGivesTheSameTable) {
    const ko::TCurl& c = ko::curl();
    EXPECT_EQ(&c, &ko::curl());
    const void* functions[] = {
        reinterpret_cast<const void*>(c.easy_init),        reinterpret_cast<const void*>(c.easy_setopt),
        reinterpret_cast<const void*>(c.easy_getinfo),     reinterpret_cast<const void*>(c.easy_perform),
        reinterpret_cast<const void*>(c.easy_cleanup),     reinterpret_cast<const void*>(c.easy_strerror),
        reinterpret_cast<const void*>(c.multi_init),       reinterpret_cast<const void*>(c.multi_add_handle),
        reinterpret_cast<const void*>(c.multi_remove_handle), reinterpret_cast<const void*>(c.multi_perform),
        reinterpret_cast<const void*>(c.multi_poll),       reinterpret_cast<const void*>(c.multi_info_read),
        reinterpret_cast<const void*>(c.multi_cleanup),    reinterpret_cast<const void*>(c.slist_append),
        reinterpret_cast<const void*>(c.slist_free_all),
    };
    for (const void* f : functions) EXPECT_NE(f, nullptr);
    EXPECT_STREQ(c.easy_strerror(CURLE_OK), "No error");
}
