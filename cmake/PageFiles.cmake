# The files the station's pages consist of (admin/ and public/), embedded into the program; the
# station's build and the fuzz build both take the list from here.
set(kestrion_page_files
  admin/Kestrion-Icon.png admin/admin-scripts.js admin/index.html admin/styles.css
  public/Kestrion-Icon.png public/done.gif public/index.html public/scripts.js public/styles.css
  public/history.html public/history.js public/history.css
  public/links.html public/links.js public/scanner.html public/scanner.js public/station-socket.js public/tools.css)
