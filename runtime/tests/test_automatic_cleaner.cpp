/*
 * Checks the order in which TMV_AutomaticCleaner deletes what it holds. Registered singletons are
 * deleted newest first when the cleaner is destroyed, and the one registered as the HTTP
 * connection manager goes before all of them. Each Recorder appends its letter to a shared log as
 * it is deleted, so the log reads as the deletion order. A death test checks that the process-wide
 * instance deletes its singletons during exit.
 */
#include "runtime/system/TMV_AutomaticCleaner.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Appends its name to a shared log when deleted, so a test can read the
// deletion order.
class Recorder : public TMV_AutomaticCleaner::Singleton {
 public:
  Recorder(std::string& log, char name) : m_log(log), m_name(name) {}
  ~Recorder() override { m_log += m_name; }

 private:
  std::string& m_log;
  char m_name;
};

TEST(AutomaticCleaner, deletes_the_most_recently_registered_first) {
  std::string log;
  {
    TMV_AutomaticCleaner cleaner;
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(new Recorder(log, 'A')));
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(new Recorder(log, 'B')));
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(new Recorder(log, 'C')));
    EXPECT_EQ("", log);
  }
  EXPECT_EQ("CBA", log);
}

TEST(AutomaticCleaner, deletes_the_connection_manager_before_every_singleton) {
  std::string log;
  {
    TMV_AutomaticCleaner cleaner;
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(new Recorder(log, 'A')));
    EXPECT_EQ(TMV_SUCCESS, cleaner.RegisterHttpConnectionManager(new Recorder(log, 'M')));
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(new Recorder(log, 'B')));
  }
  // M was registered between A and B, yet it is deleted first.
  EXPECT_EQ("MBA", log);
}

TEST(AutomaticCleaner, registering_again_moves_the_object_to_the_front_once) {
  std::string log;
  {
    TMV_AutomaticCleaner cleaner;
    Recorder* a = new Recorder(log, 'A');
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(a));
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(new Recorder(log, 'B')));
    // A listed twice would be deleted twice, which ASan reports.
    EXPECT_EQ(TMV_SUCCESS, cleaner.Register(a));
  }
  // The second Register of A moves it ahead of B instead of adding it again, so A is deleted first
  // and only once.
  EXPECT_EQ("AB", log);
}

TEST(AutomaticCleaner, a_replaced_connection_manager_is_not_deleted) {
  std::string log;
  Recorder first(log, '1');
  {
    TMV_AutomaticCleaner cleaner;
    // first lives on the stack; registering 2 replaces it, so the cleaner deletes only 2.
    EXPECT_EQ(TMV_SUCCESS, cleaner.RegisterHttpConnectionManager(&first));
    EXPECT_EQ(TMV_SUCCESS, cleaner.RegisterHttpConnectionManager(new Recorder(log, '2')));
  }
  EXPECT_EQ("2", log);
}

TEST(AutomaticCleaner, null_singleton_is_refused_and_empty_cleaner_deletes_nothing) {
  TMV_AutomaticCleaner cleaner;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, cleaner.Register(nullptr));
  // Unlike Register, a null connection manager is accepted, and destroying a cleaner with nothing
  // listed deletes nothing.
  EXPECT_EQ(TMV_SUCCESS, cleaner.RegisterHttpConnectionManager(nullptr));
}

TEST(AutomaticCleaner, process_cleaner_is_one_object) {
  EXPECT_EQ(&TMV_AutomaticCleaner::GetInstance(), &TMV_AutomaticCleaner::GetInstance());
}

// Tells on standard error that the exit handlers deleted it.
class ExitWitness : public TMV_AutomaticCleaner::Singleton {
 public:
  ~ExitWitness() override { fputs("witness deleted at exit\n", stderr); }
};

TEST(AutomaticCleanerDeathTest, process_cleaner_deletes_its_singletons_at_exit) {
  // The body runs in a child process; exit(0) runs the exit handlers, and the child's standard
  // error must contain the witness's line.
  EXPECT_EXIT(
      {
        EXPECT_EQ(TMV_SUCCESS, TMV_AutomaticCleaner::GetInstance().Register(new ExitWitness()));
        exit(0);
      },
      ::testing::ExitedWithCode(0), "witness deleted at exit");
}

}  // namespace
