#include "fillgauge/MountList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

std::string listed(const char* table)
{
    FILE* f = fmemopen(const_cast<char*>(table), strlen(table), "r");
    fillgauge::MountList l;
    l.read(f);
    fclose(f);
    std::string out;
    for (auto& e : l.entries())
        out += e.device + "@" + e.mount_point + ";";
    return out;
}

struct Case {
    const char* table;
    const char* want;
};

class MountListTest : public ::testing::TestWithParam<Case> {};

TEST_P(MountListTest, keepsOneEntryPerPointAndPerDevicePath)
{
    EXPECT_EQ(listed(GetParam().table), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MountListTest,
    ::testing::Values(Case{"/dev/vda / ext4 rw 0 0\n/dev/vda /mnt ext4 rw 0 0\n", "/dev/vda@/;"},
                      Case{"tmpfs /a tmpfs rw 0 0\ntmpfs /b tmpfs rw 0 0\n", "tmpfs@/a;tmpfs@/b;"},
                      Case{"one /x tmpfs rw 0 0\n/dev/y /z ext4 rw 0 0\ntwo /x tmpfs rw 0 0\n", "two@/x;/dev/y@/z;"},
                      // A later device on an earlier point keeps the earlier place, and a device path seen
                      // first through a replacement is still only listed once.
                      Case{"a /p tmpfs rw 0 0\n/dev/d /p ext4 rw 0 0\n/dev/d /q ext4 rw 0 0\n", "/dev/d@/p;"},
                      // A device path that a replacement brought in counts as listed; the one it replaced does not.
                      Case{"/dev/d /p ext4 rw 0 0\nx /q tmpfs rw 0 0\n/dev/d /q ext4 rw 0 0\n/dev/d /r ext4 rw 0 0\n",
                           "/dev/d@/p;/dev/d@/q;"},
                      Case{"/dev/e /p ext4 rw 0 0\ny /p tmpfs rw 0 0\n/dev/e /s ext4 rw 0 0\n", "y@/p;/dev/e@/s;"},
                      Case{"", ""}, Case{"# comment only\n\n", ""},
                      Case{"proc /proc proc rw 0 0\nname\\040with\\040blank /m\\040n tmpfs rw 0 0\n",
                           "proc@/proc;name with blank@/m n;"}));

} // namespace
