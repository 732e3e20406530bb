# Build configuration values. They are written into the bundle's Info.plist
# (share/pelorin/Info.plist) and read at run time through Bundle; none of them
# appears in the source. Give them on the cmake command line, for example
#   cmake --preset default -DPELORIN_FLICKR_API_KEY=0123...  -DPELORIN_FLICKR_SHARED_SECRET=0123...
set(PELORIN_BUNDLE_IDENTIFIER "app.pelorin.Pelorin" CACHE STRING "Bundle identifier (names the cache folder and the D-Bus service)")
set(PELORIN_FLICKR_API_KEY "" CACHE STRING "Flickr API key (32 lower-case hex digits)")
set(PELORIN_FLICKR_SHARED_SECRET "" CACHE STRING "Flickr shared secret (16 lower-case hex digits)")
set(PELORIN_FLICKR_API_HOST "api.flickr.com" CACHE STRING "Flickr API host; may carry a scheme and port, e.g. http://127.0.0.1:8080")
set(PELORIN_FLICKR_WEB_URL "https://www.flickr.com" CACHE STRING "Flickr web site (photo streams, home page)")
set(PELORIN_FLICKR_STATUS_BLOG_URL "https://blog.flickr.net" CACHE STRING "Flickr status blog named in error texts")
set(PELORIN_CREATIVE_COMMONS_URL "https://creativecommons.org" CACHE STRING "Creative Commons web site (licence deeds, home page)")
set(PELORIN_PRODUCT_URL "https://pelorin.app" CACHE STRING "Product web address (\"Pelorin - \" and it fit in 32 bytes)")
set(PELORIN_SUPPORT_URL "https://pelorin.app/support" CACHE STRING "Support page")
set(PELORIN_VIDEO_TUTORIALS_URL "https://pelorin.app/tutorials" CACHE STRING "Video tutorials page")
set(PELORIN_MAIL_SIGNUP_URL "https://pelorin.app/newsletter" CACHE STRING "Mailing-list sign-up page")
set(PELORIN_APP_REVIEW_URL "https://pelorin.app/review" CACHE STRING "Store review page")
set(PELORIN_TWITTER_URL "https://twitter.com/pelorinapp" CACHE STRING "Product page on Twitter")
set(PELORIN_FACEBOOK_URL "https://www.facebook.com/pelorinapp" CACHE STRING "Product page on Facebook")
set(PELORIN_CRASH_REPORTER_ID "" CACHE STRING "Crash reporter application identifier (32 lower-case hex digits)")
set(PELORIN_CRASH_REPORT_URL "" CACHE STRING "Crash reports are POSTed here; empty keeps them local")
set(PELORIN_BETA_TOKEN "" CACHE STRING "Crash-report service beta token (32 lower-case hex digits)")
set(PELORIN_BETA_PAGE_URL "https://pelorin.app/beta/" CACHE STRING "Beta-recruitment page; the beta token is appended")
set(PELORIN_APPCAST_URL "" CACHE STRING "Update feed (RSS appcast); empty disables update checks")
set(PELORIN_UPDATE_PUBLIC_KEY "" CACHE STRING "Public key that verifies the update feed and archives (base64)")
set(PELORIN_UPDATE_ALLOW_LOOPBACK_HTTP OFF CACHE BOOL
  "Let the update checker fetch its feed and archives over plain http from this computer itself (tests only; otherwise https)")
# As a property-list boolean in Info.plist.
if(PELORIN_UPDATE_ALLOW_LOOPBACK_HTTP)
  set(PELORIN_UPDATE_ALLOW_LOOPBACK_HTTP_PLIST true)
else()
  set(PELORIN_UPDATE_ALLOW_LOOPBACK_HTTP_PLIST false)
endif()
set(PELORIN_MAP_SERVICE_URL "https://maps.google.com" CACHE STRING "Map web service base address (scheme and host)")
