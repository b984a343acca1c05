// The precompiled header of QtHeaders.h is built for this otherwise empty file.
