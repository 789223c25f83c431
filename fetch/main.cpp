#include "fetchprogram.h"

#ifdef VANTEL_FETCH_TEST_ROOT
// Test builds only: the throwaway CA of the test servers.
extern const char kTestRootPem[];
#endif

int main(int argc, char **argv)
{
    FetchSettings settings;
#ifdef VANTEL_FETCH_TEST_ROOT
    settings.extraRootsPem = kTestRootPem;
#endif
    return runFetchProgram(argc, argv, settings);
}
