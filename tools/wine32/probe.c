/* A static i386 Linux program that only exits 0: it runs when the kernel, or an
 * emulator registered with binfmt_misc, can execute 32-bit x86 code. */
int main(void) { return 0; }
