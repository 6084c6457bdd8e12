// The settings tests on the offscreen platform. Unless LEDRA_REAL_KEYRING is set (the
// keychain tests run under with-secret-service.sh), the session bus points nowhere, so
// no test ever touches the keyring of the user running them and keyring writes fail.
#include "Support/WidgetTestSupport.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("LEDRA_REAL_KEYRING")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ledra-no-bus");
    }
    return ledra::test::runWidgetTests(argc, argv);
}
