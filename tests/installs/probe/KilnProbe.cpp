// Stands in for the installed system's loader: leaves "/kiln-ran" in the
// root it runs in, holding its arguments one a line, so that a test reading
// the disk afterwards sees that the post-install step ran and how.

#include <cstdio>

int main(int argc, char** argv)
{
    FILE* record = fopen("/kiln-ran", "w");
    if (!record)
        return 1;
    for (int i = 0; i < argc; ++i)
        fprintf(record, "%s\n", argv[i]);
    return fclose(record) == 0 ? 0 : 1;
}
