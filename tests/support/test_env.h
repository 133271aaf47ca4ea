// Shared test set-up: every test runs with its own HOME and XDG folders so it
// never touches the user's real settings.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace test_env {

// Call before the application object exists.
void isolate_home();
// Takes the HOME and XDG folders already set up by a parent test process
// (isolate_home there) as this process's isolated home.
void adopt_home();
// The isolated home folder.
QString home();
// Absolute path of a file under tests/fixtures.
QString fixture(const QString& name);
// A socket file nobody listens on, as a crashed editor leaves behind: the
// descriptor, bound and never listening, so connect() is refused; -1 on failure.
int make_stale_socket(const QString& path);

}  // namespace test_env

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, with the isolated home.
#define QORSV_TEST_MAIN(TestObject)                          \
    int main(int argc, char** argv) {                        \
        test_env::isolate_home();                            \
        QApplication app(argc, argv);                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);             \
        TestObject tc;                                       \
        QTEST_SET_MAIN_SOURCE_PATH                           \
        return QTest::qExec(&tc, argc, argv);                \
    }

#define QORSV_TEST_GUILESS_MAIN(TestObject)                  \
    int main(int argc, char** argv) {                        \
        test_env::isolate_home();                            \
        QCoreApplication app(argc, argv);                    \
        TestObject tc;                                       \
        QTEST_SET_MAIN_SOURCE_PATH                           \
        return QTest::qExec(&tc, argc, argv);                \
    }
