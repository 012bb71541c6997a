// Posts JSON to one address one at a time, in the order asked: the host
// serves requests on several threads, so two posts in flight together could
// reach its model in either order (a drag's last move after its end). A post
// the host never answers gives up after 5 s, so that it cannot hold every
// later one.
export function orderedPoster(url) {
  let last = Promise.resolve();
  return (body) => {
    const text = JSON.stringify(body);
    last = last.then(() => fetch(url, {
      method: "POST",
      signal: AbortSignal.timeout(5000),
      headers: { "Content-Type": "application/json" },
      body: text,
    })).catch(() => {});
    return last;
  };
}
