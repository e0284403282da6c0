/*
 * Checks that a checker accepts one thread: the one that created it or, after a detach, the next
 * one to ask. Asking is what binds a detached checker, so the order of the calls decides each
 * result.
 */
#include "support/CThreadChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// The join comes before the read, so valid needs no atomic.
bool OnOtherThread(const CThreadChecker& checker) {
    bool valid = true;
    std::thread([&] { valid = checker.CalledOnValidThread(); }).join();
    return valid;
}

}  // namespace

TEST(ThreadChecker, BindsToTheCreatingThread) {
    const CThreadChecker checker;
    EXPECT_TRUE(checker.CalledOnValidThread());
    EXPECT_FALSE(OnOtherThread(checker));
    EXPECT_TRUE(checker.CalledOnValidThread());
}

TEST(ThreadChecker, DetachedCheckerBindsToTheNextCaller) {
    CThreadChecker checker;
    checker.DetachFromThread();
    // The first caller binds it; while that thread lives, others are refused. (An ended
    // thread's id may be given to a new one, so the binder stays alive meanwhile.)
    std::promise<void> checked;
    std::atomic<bool> first{false};
    std::thread binder([&] {
        first = checker.CalledOnValidThread();
        // Parks the binding thread until both other threads have asked.
        checked.get_future().wait();
    });
    for (int i = 0; i < 1000 && !first; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool other = OnOtherThread(checker);
    const bool onMain = checker.CalledOnValidThread();
    checked.set_value();
    binder.join();
    EXPECT_TRUE(first);
    EXPECT_FALSE(other);
    EXPECT_FALSE(onMain);

    // The main thread was refused a moment ago; after a second detach it is the first to ask and
    // becomes the owner.
    checker.DetachFromThread();
    EXPECT_TRUE(checker.CalledOnValidThread());
    EXPECT_FALSE(OnOtherThread(checker));
}

#if UPDATER_THREAD_CHECKS
TEST(ThreadChecker, CheckAbortsOnAnotherThread) {
    // This style runs the death test in a freshly executed process, which suits a statement that
    // starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Owned {
        void Use() const { DCHECK_CALLED_ON_VALID_THREAD(m_threadChecker); }
        THREAD_CHECKER(m_threadChecker);
    } owned;
    owned.Use();
    // The thread is created inside the statement, so the abort hits only the child process.
    EXPECT_DEATH(std::thread([&] { owned.Use(); }).join(),
                 "m_threadChecker: called on a thread it does not belong to");
}
#endif
