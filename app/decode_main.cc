// Placeholder until the command line exists.
int main() { return 0; }
