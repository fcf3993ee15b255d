int main() { return 0; } // under construction
