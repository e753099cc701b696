/* Gives callers the prototype of upper(), whose body is in src/upper.c. */
int upper(void);
