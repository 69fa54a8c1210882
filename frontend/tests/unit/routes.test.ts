import { describe, expect, it } from "vitest";
import { currentRoute, routeHref } from "@/lib/routes";

describe("routes", () => {
  it.each([
    ["/", "/"],
    ["", "/"],
    ["/history", "/history"],
    ["/index.html", "/"],
    ["/history/index.html", "/history"],
    ["/history/", "/history"],
    ["/translate/models/", "/translate/models"],
  ])("current route of %j is %j", (path, route) => {
    expect(currentRoute(path)).toBe(route);
  });

  it("route addresses end with a slash", () => {
    expect(routeHref("/")).toBe("/");
    expect(routeHref("/history")).toBe("/history/");
  });
});
