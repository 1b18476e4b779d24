// The acknowledgements that `corvantile licenses` prints.

#include "cli/dispatch.h"

namespace corvantile::dispatch {

// Returns a view of one string literal, which has static storage, so the text stays valid for the
// whole run and callers need neither copy nor free it. The literal is raw: line breaks, braces and
// inner quotes, such as those around "Old MIT", come out exactly as typed, without escapes. It
// ends at the first closing parenthesis directly followed by a double quote, so a notice holding
// that pair needs a custom delimiter. The {fmt} heading is plain text here and would be read as a
// replacement field if the view were used as a format string. The text starts without a blank line
// and ends with a newline.
std::string_view licenses_text() {
  return R"(corvantile is built on these libraries; each is used under its own licence.

nlohmann/json (JSON for Modern C++)
  Copyright (c) 2013-2022 Niels Lohmann. MIT License.

{fmt}
  Copyright (c) 2012-present Victor Zverovich and {fmt} contributors. MIT License.

zlib
  Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. zlib License.

Expat
  Copyright (c) 1998-2000 Thai Open Source Software Center Ltd and Clark Cooper;
  Copyright (c) 2001-2022 Expat maintainers. MIT License.

HarfBuzz
  Copyright the HarfBuzz authors. "Old MIT" License.

FreeType
  Portions of this software are copyright (C) The FreeType Project (www.freetype.org).
  All rights reserved. FreeType License.

cairo
  Copyright the cairo authors. GNU Lesser General Public License 2.1.

Clipper (polyclipping)
  Copyright (c) 2010-2014 Angus Johnson. Boost Software License 1.0.

ICU
  Copyright (c) 2016 and later Unicode, Inc. and others. Unicode License (ICU).

Open CASCADE Technology
  Copyright (c) Open CASCADE SAS. GNU Lesser General Public License 2.1 with the
  Open CASCADE exception.

oneAPI Threading Building Blocks
  Copyright (c) 2005-2023 Intel Corporation. Apache License 2.0.

libcurl
  Copyright (c) 1996-2023 Daniel Stenberg and many contributors. curl License (MIT/X derivative).

CGAL (Computational Geometry Algorithms Library)
  Copyright (c) 1995-2022 The CGAL Project and the GeometryFactory and contributing
  institutions. GNU General Public License 3 or later (Polygon Mesh Processing);
  GNU Lesser General Public License 3 or later (kernel and support packages).

Boost C++ Libraries
  Copyright the Boost authors. Boost Software License 1.0.

GMP (GNU Multiple Precision Arithmetic Library)
  Copyright (C) 1991-2020 Free Software Foundation, Inc. GNU Lesser General Public
  License 3 or GNU General Public License 2, at your option.

MPFR
  Copyright (C) 1999-2020 Free Software Foundation, Inc. and INRIA. GNU Lesser General
  Public License 3 or later.

corvantile itself is free software under the GNU General Public License, version 3 or
(at your option) any later version; the full text is in LICENSE.

The full licence texts are installed with each library (see /usr/share/doc/<package>/copyright
on Debian systems).
)";
}

}  // namespace corvantile::dispatch
