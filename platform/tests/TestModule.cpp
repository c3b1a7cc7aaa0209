// A library for DynamicLibraryTest to open at run time.
#if defined(_WIN32)
#define QV_TEST_EXPORT __declspec(dllexport)
#else
#define QV_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QV_TEST_EXPORT int qv_platform_test_answer() { return 42; }
