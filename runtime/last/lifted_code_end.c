/* Linked after every generated chunk, so that its address ends the host code
 * of the lifted functions (see fault_report.c). */
void recomp_lifted_code_end(void);
void recomp_lifted_code_end(void) {}
