// Our stand-ins of the old platform's kernel, media-control and screen
// services are built here, one module a service.
const char *platform_name(void) { return "linux"; }
