// The D-Bus tests' entry: each run of the program gets a private session bus
// of its own. Without one yet, it starts itself again under dbus-run-session;
// listing the tests needs no bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");

    if (!listing && std::getenv("TESMIR_TRAY_TEST_BUS") == nullptr) {
        ::setenv("TESMIR_TRAY_TEST_BUS", "1", 1);
        static char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::perror("tray_dbus_tests: /proc/self/exe");
            return 1;
        }
        self[n] = '\0';
        static char runner[] = "dbus-run-session";
        static char separator[] = "--";
        std::vector<char*> args{runner, separator, self};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp(runner, args.data());
        std::perror("tray_dbus_tests: dbus-run-session");
        return 1;
    }

    // A test stuck on the bus ends the run rather than holding it; the bus
    // daemon goes with it.
    if (!listing) ::alarm(100);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
