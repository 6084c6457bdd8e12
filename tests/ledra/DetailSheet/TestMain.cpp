/*
 * Runs the detail sheet widget tests through the shared test entry point.
 */
#include "Support/WidgetTestSupport.h"

LEDRA_WIDGET_TEST_MAIN()
