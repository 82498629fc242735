// What needs_missing.cpp needs.
__attribute__((visibility("default"))) int gpioTraceNeeded()
{
    return 1;
}
