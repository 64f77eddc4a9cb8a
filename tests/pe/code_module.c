/* A native module for the code-loading tests: one export. */
__attribute__((visibility("default"))) int EvtkitTestAnswer(void) { return 42; }
