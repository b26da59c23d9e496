// Modules the updater module's loader must refuse: one of another build (it
// names another build identity) and one that is no module of the program
// at all (it names none).
#ifdef OTHER_BUILD_IDENTITY
extern "C" __attribute__((visibility("default"))) const char wrenfold_updater_build_identity[] = OTHER_BUILD_IDENTITY;
#endif

extern "C" __attribute__((visibility("default"))) int loader_test_module_answer() { return 42; }
