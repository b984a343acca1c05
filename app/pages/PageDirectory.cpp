/*
 * Holds the one shared page directory, built on the first call.
 */
#include "PageDirectory.h"

PageDirectory &PageDirectory::instance()
{
    static PageDirectory directory;
    return directory;
}
