/* The yardstick for the exerciser's start-up: a C program that loads one
 * trivial shared library and writes the same 26 report lines, one formatted
 * call each. */
#include <stdio.h>

int trivial_answer(void);

int main(void)
{
    int s = trivial_answer();
    printf("Interface opened.  Handle = %d\n", 1);
    printf("\n");
    printf("Out 55h to Port C: status-%d\n", s);
    printf("Out AAh to Port C: status-%d\n", s);
    printf("\n");
    printf("Out 55h to Port D: status-%d\n", s);
    printf("Out AAh to Port D: status-%d\n", s);
    printf("\n");
    printf("BitSet #0 to Port C: status-%d\n", s);
    printf("BitReSet #7 to Port C: status-%d\n", s);
    printf("\n");
    printf("BitSet #0 to Port D: status-%d\n", s);
    printf("BitReSet #7 to Port D: status-%d\n", s);
    printf("\n");
    printf("Port A: status-%d  data-%x\n", s, 0x2bU);
    printf("\n");
    printf("Port B: status-%d  data-%x\n", s, 0x2bU);
    printf("\n");
    printf("BitTest #0 Port A: status-%d\n", s + 1);
    printf("BitTest #7 Port A: status-%d\n", s);
    printf("\n");
    printf("BitTest #0 Port B: status-%d\n", s + 1);
    printf("BitTest #7 Port B: status-%d\n", s);
    printf("\n");
    printf("Interface closed.\n\n");
    return 0;
}
