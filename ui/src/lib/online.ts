// The maker's web site, which Settings › Help & About and the difficult-audio hint open.
export const ONLINE_ADDRESS: string =
  import.meta.env.VITE_ONLINE_ADDRESS ?? "https://tolvanmere.app/online";
