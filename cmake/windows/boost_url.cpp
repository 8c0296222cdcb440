// Boost.URL's sources as one translation unit: the Windows build has no prebuilt library.
#include <boost/url/src.hpp>
