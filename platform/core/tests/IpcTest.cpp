#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "TestUtil.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/core/SharedMemory.h"
#include "platform/core/SingleInstance.h"
#include "common/testing/WaitFor.h"

namespace {

bool waitForFile(const std::string& path) {
    return hx::testing::WaitFor([&] { return std::filesystem::exists(path); });
}

TEST(SingleInstance, SecondProcessCannotAcquireUntilTheHolderDies) {
    const std::string name = "Halvex64Test" + std::to_string(::getpid());
    const std::string dir = hxtest::tempDir("lock");
    const std::string ready = dir + "/ready";

    hx::Process holder;
    ASSERT_TRUE(holder.start({hxtest::kCoreHelper, "lock", name, ready, "30000"}))
        << holder.error();
    ASSERT_TRUE(waitForFile(ready));

    // Neither another process nor this one gets it while the holder lives.
    EXPECT_EQ(hx::runProcess({hxtest::kCoreHelper, "trylock", name}, 10000), 1);
    hx::SingleInstanceLock mine;
    EXPECT_FALSE(mine.acquire(name));
    EXPECT_FALSE(mine.held());

    // The kernel releases it when the holder dies, even by SIGKILL.
    ASSERT_TRUE(holder.kill());
    ASSERT_EQ(holder.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    EXPECT_TRUE(mine.acquire(name));
    EXPECT_TRUE(mine.held());
    EXPECT_EQ(hx::runProcess({hxtest::kCoreHelper, "trylock", name}, 10000), 1);

    // Lock file in $XDG_RUNTIME_DIR; released on request.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run != nullptr && *run != '\0') {
        EXPECT_EQ(hx::SingleInstanceLock::lockPath(name).rfind(run, 0), 0u);
    }
    mine.release();
    EXPECT_EQ(hx::runProcess({hxtest::kCoreHelper, "trylock", name}, 10000), 0);
}

TEST(SingleInstance, LockFileFallsBackToAPerUserNameInTmp) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = run ? run : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(hx::SingleInstanceLock::lockPath("Halvex64"),
              "/tmp/Halvex64-" + std::to_string(::getuid()) + ".lock");
    EXPECT_EQ(hx::SingleInstanceLock::lockPath("Global\\A/B"),
              "/tmp/Global_A_B-" + std::to_string(::getuid()) + ".lock");
    if (!saved.empty()) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(SingleInstance, LockIsNotInheritedBySpawnedChildren) {
    const std::string name = "HalvexInherit" + std::to_string(::getpid());
    const std::string dir = hxtest::tempDir("lock-inherit");
    hx::SingleInstanceLock lock;
    ASSERT_TRUE(lock.acquire(name));
    hx::Process child;  // would keep the lock alive after we release if it inherited the descriptor
    ASSERT_TRUE(child.start({hxtest::kCoreHelper, "sleep", "3000"}));
    lock.release();
    EXPECT_EQ(hx::runProcess({hxtest::kCoreHelper, "trylock", name}, 10000), 0);
    child.kill();
    child.wait(5000);
}

TEST(SharedMemory, SeenByASecondMappingAndProcess) {
    const std::string name = "Local\\HalvexShmTest" + std::to_string(::getpid());
    const size_t size = 4096;
    hx::SharedMemory a;
    ASSERT_TRUE(a.create(name, size)) << a.error();
    EXPECT_FALSE(a.alreadyExisted());
    EXPECT_EQ(a.size(), size);
    EXPECT_EQ(static_cast<const char*>(a.data())[100], 0);  // zero-filled

    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + hx::SharedMemory::objectName(name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    hx::SharedMemory b;
    ASSERT_TRUE(b.open(name, size)) << b.error();
    std::strcpy(static_cast<char*>(a.data()), "from a");
    EXPECT_STREQ(static_cast<const char*>(b.data()), "from a");

    // Another process writes, we read; another process reads what we wrote.
    EXPECT_EQ(hx::runProcess(
                  {hxtest::kCoreHelper, "shm-write", name, std::to_string(size), "from child; ok"},
                  10000),
              0);
    EXPECT_STREQ(static_cast<const char*>(a.data()), "from child; ok");
    std::strcpy(static_cast<char*>(b.data()), "from parent");
    std::string out;
    EXPECT_EQ(hx::runProcess({hxtest::kCoreHelper, "shm-read", name}, 10000, &out), 0);
    EXPECT_EQ(out, "from parent");

    // Sizes are checked: a bigger view than the object is refused; a second
    // create opens the same object, growing it when it asks for more.
    hx::SharedMemory c;
    EXPECT_FALSE(c.open(name, size + 1));
    ASSERT_TRUE(c.create(name, size * 2)) << c.error();
    EXPECT_TRUE(c.alreadyExisted());
    EXPECT_EQ(c.size(), size * 2);
    EXPECT_STREQ(static_cast<const char*>(c.data()), "from parent");
    static_cast<char*>(c.data())[size * 2 - 1] = 'z';  // the grown part is usable
    hx::SharedMemory whole;
    ASSERT_TRUE(whole.open(name));
    EXPECT_EQ(whole.size(), size * 2);
    EXPECT_FALSE(c.create("HalvexZero", 0));
    EXPECT_FALSE(c.open("HalvexNoSuchBlock" + std::to_string(::getpid())));

    // The creator removes the name when it closes.
    a.close();
    hx::SharedMemory d;
    EXPECT_FALSE(d.open(name));
}

}  // namespace
