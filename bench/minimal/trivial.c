/* The smallest shared library worth loading: one function. */
__attribute__((visibility("default"))) int trivial_answer(void)
{
    return 0;
}
