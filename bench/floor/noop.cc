// The floor's stand-in for an outside program: started like PKUNZIP.EXE and PKZIP.EXE, built
// with their flags and linking, it does nothing, so its time is that of a start and an exit.
int main() { return 0; }
