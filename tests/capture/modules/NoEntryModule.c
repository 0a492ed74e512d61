/* A library that loads but exports no camera module entry point. */
int panoryx_camtest_not_an_entry(void)
{
    return 42;
}
