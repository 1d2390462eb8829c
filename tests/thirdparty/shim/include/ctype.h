/*
 * Declares the two character tests that shim.c's parsing code uses.
 */
#ifndef SHIM_CTYPE_H
#define SHIM_CTYPE_H
int isdigit(int ch);
int isspace(int ch);
#endif
